// XPLMPlugin and XPLMUtilities: identity, features, the log, the system path and commands.
#include "internal.h"

#include <XPLMPlugin.h>

#include <cstring>

using namespace xpsim::detail;

namespace {
// XPLMGetMyID reports this fixed ID, and XPLMGetPluginInfo fills its fields only for it.
constexpr XPLMPluginID kPluginId = 7;
}

XPLM_API XPLMPluginID XPLMGetMyID(void)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetMyID");
    return kPluginId;
}

XPLM_API void XPLMGetPluginInfo(XPLMPluginID inPlugin, char* outName, char* outFilePath, char* outSignature,
                                char* outDescription)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetPluginInfo");
    const bool mine = inPlugin == kPluginId;
    // Copies at most 255 characters and writes a terminator at index 255, so each non-null buffer
    // must hold 256 bytes. A shorter value still ends at its own terminator.
    auto put = [](char* out, const std::string& v) {
        if (!out)
            return;
        std::strncpy(out, v.c_str(), 255);
        out[255] = 0;
    };
    // Any other plug-in ID gets four empty strings.
    put(outName, mine ? st().identity.name : "");
    put(outFilePath, mine ? st().xplPath : "");
    put(outSignature, mine ? st().identity.signature : "");
    put(outDescription, mine ? st().identity.description : "");
}

XPLM_API void XPLMEnableFeature(const char* inFeature, int inEnable)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMEnableFeature");
    // Only enabling is recorded, with each call appending, so a repeated name is stored again;
    // disabling changes nothing.
    if (inFeature && inEnable)
        st().features.push_back(inFeature);
}

XPLM_API void XPLMDebugString(const char* inString)
{
    State& s = st();
    std::lock_guard<std::mutex> lk(s.mtx);
    checkThread("XPLMDebugString");
    if (!inString)
        return;
    const std::thread::id me = std::this_thread::get_id();
    // Text is gathered per calling thread, so half lines from two threads never mix.
    std::string& part = s.partial[me];
    const std::size_t firstEnd = std::strcspn(inString, "\n");
    // A line end followed by more text in the same message is recorded as a log fault. For "a\nb",
    // firstEnd is 1 and a 'b' follows, so it is recorded; "abc\n" ends right after its line end
    // and passes.
    if (inString[firstEnd] && inString[firstEnd + 1])
        s.logFaults.push_back(std::string("a line end inside one message: \"") + inString + "\"");
    part += inString;
    std::size_t nl;
    // Each complete line is logged. Text after the last line end waits in the thread's buffer
    // until a later call finishes it.
    while ((nl = part.find('\n')) != std::string::npos) {
        xpsim::LogLine l;
        l.text = part.substr(0, nl);
        // At most one fault is recorded per line, for the first byte below 0x20 or equal to 0x7f.
        for (unsigned char c : l.text)
            if (c < 0x20 || c == 0x7f) {
                s.logFaults.push_back("a control byte in a line: \"" + l.text + "\"");
                break;
            }
        l.thread = me;
        l.mainThread = s.haveMainThread && me == s.mainThread;
        s.log.push_back(l);
        appendLogFile(l.text);
        part.erase(0, nl + 1);
    }
}

XPLM_API void XPLMGetSystemPath(char* outSystemPath)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetSystemPath");
    if (!outSystemPath)
        return;
    // This is the root with a trailing slash, or empty when no root is set. 511 characters fit
    // with the terminator at index 511, so the buffer needs 512 bytes.
    std::string p = st().root.empty() ? std::string() : st().root + "/";
    std::strncpy(outSystemPath, p.c_str(), 511);
    outSystemPath[511] = 0;
}

XPLM_API XPLMCommandRef XPLMFindCommand(const char* inName)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMFindCommand");
    return inName ? findCommand(inName) : nullptr;
}

XPLM_API XPLMCommandRef XPLMCreateCommand(const char* inName, const char* inDescription)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMCreateCommand");
    if (!inName)
        return nullptr;
    // Creating a name that already exists returns that command and keeps its first description.
    if (Command* c = findCommand(inName))
        return c;
    Command c;
    c.name = inName;
    c.description = inDescription ? inDescription : "";
    st().commands.push_back(c);
    return &st().commands.back();
}

XPLM_API void XPLMCommandOnce(XPLMCommandRef inCommand)
{
    // The name is copied under the lock, and the lock is dropped before pressCommand runs, so the
    // mutex is not held during it; a std::mutex cannot be locked again by the thread that holds
    // it.
    std::string name;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        checkThread("XPLMCommandOnce");
        if (!inCommand)
            return;
        name = static_cast<Command*>(inCommand)->name;
    }
    xpsim::pressCommand(name);
}

XPLM_API void XPLMRegisterCommandHandler(XPLMCommandRef inCommand, XPLMCommandCallback_f inHandler, int inBefore,
                                         void* inRefcon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMRegisterCommandHandler");
    if (!inCommand || !inHandler) {
        addViolation("XPLMRegisterCommandHandler with a null command or handler");
        return;
    }
    static_cast<Command*>(inCommand)->handlers.push_back(CmdHandler{inHandler, inBefore, inRefcon});
}

XPLM_API void XPLMUnregisterCommandHandler(XPLMCommandRef inCommand, XPLMCommandCallback_f inHandler, int inBefore,
                                           void* inRefcon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMUnregisterCommandHandler");
    if (inCommand) {
        auto& hs = static_cast<Command*>(inCommand)->handlers;
        for (auto it = hs.begin(); it != hs.end(); ++it) {
            // Only the first handler matching function, before flag and refcon is removed. A null
            // command, or no match, falls through to the violation.
            if (it->fn == inHandler && it->before == inBefore && it->refcon == inRefcon) {
                hs.erase(it);
                return;
            }
        }
    }
    addViolation("XPLMUnregisterCommandHandler does not match a registered handler");
}
