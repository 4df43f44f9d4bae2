// Counter of the formatting calls made through the counting PrintLib.
#pragma once

namespace qv::test {
int FormatCalls();
void ResetFormatCalls();
}  // namespace qv::test
