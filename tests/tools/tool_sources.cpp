// The host program's parts are built only into the zor_host executable; the
// tests compile them here (everything except its main) to reach their helpers.
#include "../../tools/cli.cpp"
#include "../../tools/host.cpp"
#include "../../tools/layout.cpp"
#include "../../tools/params.cpp"
#include "../../tools/scenario.cpp"
#include "../../tools/wav.cpp"
