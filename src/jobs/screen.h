// Text on the screen (standard output), written at once. Like every screen
// text of the program, these do nothing while a file error is pending
// (PendingIoError not 0). Lines end with CR LF.
#pragma once

#include <string_view>

// Writes the text with no line end.
void ShowText(std::string_view text);
// Writes the text followed by CR LF.
void ShowLine(std::string_view text);
