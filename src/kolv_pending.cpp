// Temporary definitions until the transport module and the JSON document
// land; each owner deletes its entry here when its real definition lands.
#include "kolv_json.h"
#include "kolv_transport.h"

