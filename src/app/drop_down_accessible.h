#pragma once

namespace batchtool {

// Editable drop-downs are announced by their accessible name (or the label
// whose buddy they are), with the current text as their value. On Linux Qt
// names a filled drop-down after its current text alone, so a screen reader
// would say "Zoe" where the user sees "Select Voice:". Call before the first
// drop-down is made; later calls do nothing.
void install_drop_down_accessibility();

}  // namespace batchtool
