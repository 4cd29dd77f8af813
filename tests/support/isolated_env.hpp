// The temporary environment folders every test program starts with (see
// isolated_env.cpp). A test that pointed one of them elsewhere puts it back
// with this instead of unsetting it.
#pragma once

void restore_isolated_env(const char* name);
