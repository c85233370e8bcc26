/* The public header alone, as C99. */
#include <tolvarine/client.h>

const char *tolvarine_header_check_c(void);
const char *tolvarine_header_check_c(void) { return tolvarine_code_name(TOLVARINE_E_ARGUMENT); }
