// A shared library without the entry points of a component library (the runtime must refuse it
// with CO_E_ERRORINDLL).
extern "C" int qxNoEntryValue() { return 42; }
