// The version a program carries: install.sh tells our programs from the
// receiver maker's files of the same names by the bytes
// "receiver-web version " followed by the version. Included once, by each
// program's main.cpp, which is built with PROGRAM_VERSION defined; kept
// although nothing reads it (the release build drops unreferenced data).
#pragma once

#ifndef PROGRAM_VERSION
#error "PROGRAM_VERSION names the version the program carries"
#endif

[[gnu::used, gnu::retain]] static const char VERSION_MARK[] =
    "receiver-web version " PROGRAM_VERSION;
