#pragma once

namespace test_common {

// A loopback TCP port nobody listens on now (the kernel's choice for an ephemeral bind);
// 0 when none could be had. Another process may take it before the caller does.
int freeLoopbackPort();

}  // namespace test_common
