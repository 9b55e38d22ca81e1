#pragma once

namespace orx {

// One round of DEV_MON's thread: posts the report and the permission request if they are due. For that thread, or for
// whoever drives the module without it.
void DEV_MON_RunPass();

}  // namespace orx
