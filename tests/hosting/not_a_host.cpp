// A shared library in place of the browser host, without its loader.
extern "C" int NotTheLoader() { return 0; }
