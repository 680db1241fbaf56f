// The part of --help that this host adds to what a program showed before:
// every "--" word with its value, the jobs with their options, the exit
// codes with their meaning, and where the log and the generations go. It is
// made from the tables the programs run by (the "--" words, the jobs, the
// exit codes), so a row added there is told here.
#pragma once

#include <string>

struct ProgramFace;

// The text, lines ended by LF; face names the program and its own words.
std::string HostHelpText(const ProgramFace& face);
