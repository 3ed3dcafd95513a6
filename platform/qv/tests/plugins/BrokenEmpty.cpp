// A shared object that registers no node class: the loader must refuse it.
extern "C" int qvTestNothingHere() { return 0; }
