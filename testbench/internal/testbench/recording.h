// The end of --record, asked for only by the bench's closing; the front end starts a recording
// and hands it lines through script.h.
#pragma once

#include <string>

namespace testbench {

// The recording ends with its last wait and is put in place whole; false with the reason.
bool stopRecording(std::string* error);

} // namespace testbench
