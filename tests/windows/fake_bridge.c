/* A stand-in for one build of the xPilot bridge: a loadable DLL whose bytes differ by build. */
__declspec(dllexport) int bridgeBuild(void)
{
    return BRIDGE_BUILD;
}
