// The column transforms of the two-pass layout (engine/columns_scalar.cpp): one
// work-group a group of four adjacent columns for the passes whose butterflies span more
// than a block of COLUMN_BLOCK (64) rows (on the array), and one a group and a block for the
// others (in local memory: the block read once and written once).
// Forward: natural order in, bit-reversed out; inverse: bit-reversed in, natural out.

// The sources go in the order columns_global.cl, columns_body.cl, columns_local.cl,
// columns_body.cl, columns.cl: the body once for each memory.

#define COLUMN_BLOCK 64

inline Cx ScaleCx(Cx h, double r) { return CX(r * h.x, r * h.y); }
// (1 - i)*h and (1 + i)*h
inline Cx OneMinusICx(Cx h) { return CX(h.x - h.y, h.y + h.x); }
inline Cx OnePlusICx(Cx h) { return CX(h.x + h.y, h.y - h.x); }

// The body's names for the array.
#define COLP __global
#define COLNAME(name) name##Global
#define COLFENCE CLK_GLOBAL_MEM_FENCE
