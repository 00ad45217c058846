// The setup side of the code-generation host: project and Python discovery,
// the portable toolchain (find, activate, check, repair, install) and the
// "--setup-selfcheck" report. Everything is declared with the host's record
// and state in codegen_record.h; this header is the entry for callers that
// only need the setup side.
#pragma once
#include "launcher/codegen_record.h"
