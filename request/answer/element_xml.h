// The one detail of the XML answer that a command chooses: how an element's
// end is written. The receiver's own front end and the scripts written
// against it get the channel tree's fixed nodes with a blank before "/>"
// and each recording row on a line of its own, and whoever compares
// answers byte for byte relies on it; only the commands that write those
// include this. The XML writer keeps the detail (xml_writer.cpp); the
// shared writer table knows nothing of it.
#pragma once

enum class XmlEnd { plain, blank_before_slash, line_feed_after };

// end_element (element.h), the element ended as `end` says when the
// answer is XML; in any other format, as end_element ends it.
void end_element(XmlEnd end);
