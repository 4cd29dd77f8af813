// The board seams' scripted agent: the fake port (support/fake_port.hpp),
// whose io() answers each command by its name.
#pragma once

#include "support/fake_port.hpp"

using ScriptedAgent = FakePort;
