#!/usr/bin/env python3
"""Checks that a JSON answer of `request` says what its XML answer says.

Usage: json_matches_xml.py XML_RESPONSE JSON_RESPONSE [LOOSE_NAME...]

Both files hold whole responses (header block and document). The JSON one
must parse strictly (no duplicate names, no NaN or Infinity) and carry,
item for item, the elements of the XML document with the same names and
values: a JSON number where the XML holds that number, null where it holds
an empty element (the SQL command's rows), numbers where the element
holds numbers (NUMBERS) and strings elsewhere, and a string that, cut as the XML cuts database text (at
its first '>' or control character), is the XML's text. A failed XML
answer ("ERROR: <message>\\n\\n" after the elements, the message escaped as
character data) must match the JSON answer's "error". The SQL command's
rows repeat an element where the JSON object names the member apart: a
row's members are its columns by place, each under the column's name or
that name with "_N" added (which N is the rule's, stated as a table in
json_test.cpp's JsonDistinctNames, not here). Members named among LOOSE_NAME (figures that may move
between the two runs, such as free disk space) need only be numbers in
both. Prints what differs and exits 1, or exits 0.
"""

import json
import re
import sys
import xml.etree.ElementTree as ET

# What each element prints as a number; every other member of these
# elements is a string. The SQL command's "row" keeps the column's own type.
NUMBERS = {
    "sqlrow": {"start_time", "end_time"},
    "reclistrow": {"size", "lastmod", "lastaccess", "playtime", "lock"},
    "part": {"size", "used", "free"},
    "time": {"epochtime", "tzoffset"},
}

XML_HEAD_END = '<?xml version="1.0" encoding="UTF-8"?>\r\n'


def fail(msg):
    print(msg)
    sys.exit(1)


def no_duplicates(pairs):
    names = [k for k, _ in pairs]
    if len(names) != len(set(names)):
        fail("duplicate member names: %r" % names)
    return dict(pairs)


def reject_constant(name):
    fail("not JSON: %s" % name)


def xml_cut(text):
    m = re.search(r"[>\x00-\x1f]", text)
    return text if m is None else text[:m.start()]


def xml_items(doc):
    """The XML document as a list of (tag, [(name, value-or-children)])."""
    root = ET.fromstring(doc)
    return [xml_item(e) for e in root]


def renamed_from(member, column):
    """True when a row's JSON member may carry the XML column `column`: its
    own name, or that name with a suffix "_N" that the rule adds."""
    return member == column or re.fullmatch(re.escape(column) + r"_[1-9][0-9]*", member) is not None


def xml_item(e):
    members = list(e.attrib.items())
    for child in e:
        if len(child) or child.attrib:
            members.append((child.tag, xml_item(child)))
        else:
            members.append((child.tag, child.text or ""))
    return (e.tag, members)


def same_value(name, j, x, loose):
    if isinstance(x, tuple):
        return False
    if isinstance(j, bool):
        return False
    if isinstance(j, (int, float)):
        if not re.fullmatch(r"-?\d+(\.\d+)?([eE][-+]?\d+)?", x):
            return False
        if name in loose:
            return True
        if isinstance(j, int) and re.fullmatch(r"-?\d+", x):
            return int(x) == j
        return float(x) == j
    if j is None:
        return x == ""
    return xml_cut(j) == x


def compare_row(path, j, members, loose):
    """A row of the SQL command: its columns by place (XML may repeat a
    name, JSON names each member apart)."""
    got = [(k, v) for k, v in j.items() if k != "element"]
    if len(got) != len(members):
        fail("%s: members %r, XML has %r" % (path, [k for k, _ in got],
                                             [n for n, _ in members]))
    for (name, have), (column, want) in zip(got, members):
        if not renamed_from(name, column):
            fail("%s.%s: carries the column %r" % (path, name, column))
        if not same_value(name, have, want, loose):
            fail("%s.%s: JSON %r, XML %r" % (path, name, have, want))


def compare_item(path, j, x, loose):
    tag, members = x
    if not isinstance(j, dict) or j.get("element") != tag:
        fail("%s: element %r, JSON has %r" % (path, tag, j))
    if tag == "row":
        compare_row(path, j, members, loose)
        return
    # Nested elements of one name form one array in JSON.
    expected = {}
    order = []
    for name, value in members:
        if isinstance(value, tuple):
            expected.setdefault(name, []).append(value)
        else:
            if name in expected:
                fail("%s: XML repeats %r" % (path, name))
            expected[name] = value
        if name not in order:
            order.append(name)
    got = [k for k in j if k != "element"]
    if got != order:
        fail("%s: members %r, XML has %r" % (path, got, order))
    for name in order:
        want, have = expected[name], j[name]
        if isinstance(want, list):
            if not isinstance(have, list) or len(have) != len(want):
                fail("%s.%s: %r, XML has %d elements" % (path, name, have, len(want)))
            for i, (hj, wx) in enumerate(zip(have, want)):
                compare_item("%s.%s[%d]" % (path, name, i), hj, wx, loose)
        elif tag != "row" and isinstance(have, (int, float)) != (name in NUMBERS.get(tag, ())):
            fail("%s.%s: %r is of the wrong type" % (path, name, have))
        elif tag != "row" and not isinstance(have, (int, float, str)):
            fail("%s.%s: %r is of the wrong type" % (path, name, have))
        elif not same_value(name, have, want, loose):
            fail("%s.%s: JSON %r, XML %r" % (path, name, have, want))


def main(argv):
    xml_resp = open(argv[1], "rb").read().decode("utf-8")
    json_resp = open(argv[2], "rb").read().decode("utf-8")
    loose = set(argv[3:])

    xml_head, sep, xml_body = xml_resp.partition("\r\n\r\n")
    json_head, sep2, json_body = json_resp.partition("\r\n\r\n")
    if not sep or not sep2:
        fail("a response without a header block")
    want_head = xml_head.replace("Content-Type: text/xml", "Content-Type: application/json")
    if json_head != want_head or "text/xml" not in xml_head:
        fail("JSON header %r, XML header %r" % (json_head, xml_head))
    if not xml_body.startswith(XML_HEAD_END + "<tree>"):
        fail("XML body %r" % xml_body[:80])
    xml_doc = xml_body[len(XML_HEAD_END):]

    error = None
    m = re.search(r"ERROR: (.*)\n\n\Z", xml_doc, re.S)
    if m:
        error = ET.fromstring("<e>%s</e>" % m.group(1)).text or ""
        xml_doc = xml_doc[:m.start()] + "</tree>"
    elif xml_doc.endswith("\n"):
        xml_doc = xml_doc[:-1]  # the normal end; the watchdog's has no line feed

    if not json_body.endswith("}\n"):
        fail("JSON body does not end with a line feed: %r" % json_body[-20:])
    doc = json.loads(json_body, object_pairs_hook=no_duplicates,
                     parse_constant=reject_constant)
    keys = list(doc)
    if keys != (["tree", "error"] if error is not None else ["tree"]):
        fail("top-level members %r" % keys)
    # XML holds no control character but TAB, LF and CR and no U+FFFE or
    # U+FFFF: there the message has U+FFFD, where JSON keeps the text whole.
    if error is not None and re.sub(
            "[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]", "\ufffd", doc["error"]) != error:
        fail("error %r, XML %r" % (doc["error"], error))

    items = xml_items(xml_doc)
    if len(doc["tree"]) != len(items):
        fail("%d items, XML has %d elements" % (len(doc["tree"]), len(items)))
    for i, (j, x) in enumerate(zip(doc["tree"], items)):
        compare_item("tree[%d]" % i, j, x, loose)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
