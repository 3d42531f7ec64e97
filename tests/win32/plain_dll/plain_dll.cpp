// A DLL with nothing in it but one exported function, built like the
// engine's DLL: what loading and unloading costs the process when the DLL
// itself keeps nothing, for comparison with the engine's.
extern "C" __declspec(dllexport) int PlainDllAnswer() { return 42; }
