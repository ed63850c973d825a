// A shared library put under SDL's name by the player's tests: it loads, but has none of SDL's
// functions.
extern "C" int HalcyonSdlStandIn() {
  return 0;
}
