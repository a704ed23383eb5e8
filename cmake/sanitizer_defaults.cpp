// The AddressSanitizer runtime's defaults for every sanitized program of ours (the environment's
// ASAN_OPTIONS still overrides them).
//
// intercept_tls_get_addr=0: clang 14's runtime takes the thread-local block of a module loaded at
// run time (the plug-in, Mesa's driver) for glibc 2.19's layout whenever the block's address
// happens to fall 16 bytes past a page, and records a range read out of the block's own first
// bytes. The exit's leak check then scans that range and its tracer dies ("Tracer caught signal
// 11"): a clean run fails at random. The blocks are the dynamic linker's allocations, which the
// check counts as reachable anyway (use_ld_allocations), so no leak goes unseen.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
