// The main of the board model benchmarks, which measure work as the service
// runs it (with the freed memory the service keeps for its next requests).
#include "service_main.hpp"

FERROLINK_SERVICE_BENCHMARK_MAIN()
