// ferrolink: the local HTTP service through which a design agent drives Zeziru Designer.
#include "service/service.hpp"

int main(int argc, char** argv) { return service::run(argc, argv); }
