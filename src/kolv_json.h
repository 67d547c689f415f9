// JSON documents of the library: the result document of every operation.
#ifndef KOLV_JSON_H
#define KOLV_JSON_H

#include "kolv_client.h"

// Rebuilds r->json from the record; 0 when json is set, -1 when it stays null.
int kolv_c_result_json(kolv_result *r);

#endif
