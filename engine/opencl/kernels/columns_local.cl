// The body's names for a block of rows in local memory (columns_global.cl).
#undef COLP
#undef COLNAME
#undef COLFENCE
#define COLP __local
#define COLNAME(name) name##Local
#define COLFENCE CLK_LOCAL_MEM_FENCE
