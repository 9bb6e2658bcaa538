// The resource library needs one source of its own. The compiled-in files (rcc output)
// join every program that links the library as object code, so they register themselves
// at start-up without a call.
namespace wrenfoil_resources {
int anchor = 0;
}
