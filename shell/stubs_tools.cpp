// TEMPORARY: stands in for the navigation file's button update until it
// lands; removed when the branches are merged.
#include "shell/shell_internal.h"

void kx_window_update_nav_state(kx_window *tab) { kx_window_update_nav_buttons(tab); }
