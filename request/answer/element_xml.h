// The one detail of the XML answer that a command chooses: how an element's
// end is written. The front end has always received the channel tree's
// fixed nodes with a blank before "/>" and each recording row on a line of
// its own; only the commands that write those include this. The JSON
// writer has no such detail and ignores it.
#pragma once

enum class XmlEnd { plain, blank_before_slash, line_feed_after };

// end_element (element.h), the XML element ended as `end` says.
void end_element(XmlEnd end);
