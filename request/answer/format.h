// The formats of the answer, a name each, shared by the element calls that
// choose one (element.h) and the writers that render it (writer.h).
#pragma once

// The formats of the answer, one per writer, in the order of WRITERS
// (writers.cpp).
enum class Format { xml, json };
