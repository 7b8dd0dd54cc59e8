// The bounds on the database engine: what one request's database work may
// take, and the settings that keep a hostile statement from corrupting the
// file or loading code.
#pragma once

// Bounds the memory of the whole process's database work; call once,
// before the connection is opened.
void bound_engine_memory();

// Sets the connection `db` up against hostile statements: defensive mode,
// no extension loading, length limits on values and LIKE/GLOB patterns.
void harden_connection();
