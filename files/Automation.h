// Level automation read from a text file into the library's level store.
//
// One node a line: TIME LEVEL, time in seconds and level as a linear gain or
// in decibels with a dB suffix ("2.5 0.5", "3 -6dB"). Blank lines and lines
// starting with # are skipped; anything else is an error naming the line.
// The file is read through readTextFile (TextFile.h): a regular file of at
// most 64 MiB.
#pragma once

#include <memory>
#include <string>

#include "tonebits/levels/Aud__DynamicLevelControl.h"

namespace tonebits::files {

std::unique_ptr<Aud::DynamicLevelControl::Store> readAutomation(const std::string& path);

}  // namespace tonebits::files
