// Puts the library together: its modules, and the calls by which the lower layers reach the upper ones.
#pragma once

namespace orx {

// Registers every module and runs the init phases. Whatever the result, VOS_Teardown ends the run.
bool APP_BaseInit();

}  // namespace orx
