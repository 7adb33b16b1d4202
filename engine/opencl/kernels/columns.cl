// The column kernels (columns_global.cl): the passes spanning more than a block on the
// array, the others on a block in local memory.
#undef COLP
#undef COLNAME
#undef COLFENCE

// The quarter of the first forward pass inside a block (its table stride in *s).
inline uint FirstBlockQuarter(uint N2, uint* s) {
  uint Q = N2 / 4;
  *s = 1;
  while (Q > COLUMN_BLOCK / 4) {
    Q /= 4;
    *s *= 4;
  }
  return Q;
}

// Group g of four columns: the forward passes spanning more than a block, on the array.
__kernel void ColumnForward(__global double* array, __global const double* table, uint N1,
                            uint N2) {
  __global double* base = array + 8 * (size_t)get_group_id(0);
  ForwardPassesGlobal(base, 2 * (size_t)(N1 + 4), N2, N2 / 4, 1, COLUMN_BLOCK / 4, 0, table,
                      get_local_id(0), get_local_size(0));
}

// The work-group's block: group g of four columns (work-group id % (N1/4)) and block k
// (id / (N1/4)) of R = min(N2, 64) rows, its first double in the array.
__global double* ColumnBlock(__global double* array, uint N1, uint R) {
  const uint id = get_group_id(0), g = id % (N1 / 4), k = id / (N1 / 4);
  return array + 8 * (size_t)g + 2 * (size_t)(N1 + 4) * R * k;
}

// The block's R rows of eight doubles between the array (rows of N1 + 4 elements) and
// local memory; toLocal: into room, else back.
void MoveColumnBlock(__global double* block, __local double* room, uint N1, uint R, bool toLocal) {
  const uint lid = get_local_id(0), ls = get_local_size(0);
  const size_t rs = 2 * (size_t)(N1 + 4);
  for (uint i = lid; i < 8 * R; i += ls) {
    if (toLocal) {
      room[i] = block[(i / 8) * rs + i % 8];
    } else {
      block[(i / 8) * rs + i % 8] = room[i];
    }
  }
}

// The rest of the forward transform in the block, in local memory.
__kernel void ColumnForwardBlock(__global double* array, __global const double* table,
                                 uint N1, uint N2, __local double* room) {
  const uint lid = get_local_id(0), ls = get_local_size(0), R = min(N2, (uint)COLUMN_BLOCK);
  __global double* block = ColumnBlock(array, N1, R);
  MoveColumnBlock(block, room, N1, R, true);
  barrier(CLK_LOCAL_MEM_FENCE);
  uint s;
  const uint Q = FirstBlockQuarter(N2, &s);
  ForwardPassesLocal(room, 8, R, Q, s, 0, 1, table, lid, ls);
  MoveColumnBlock(block, room, N1, R, false);
}

// The inverse transform's passes inside the block, in local memory.
__kernel void ColumnInverseBlock(__global double* array, __global const double* table,
                                 uint N1, uint N2, __local double* room) {
  const uint lid = get_local_id(0), ls = get_local_size(0), R = min(N2, (uint)COLUMN_BLOCK);
  __global double* block = ColumnBlock(array, N1, R);
  MoveColumnBlock(block, room, N1, R, true);
  barrier(CLK_LOCAL_MEM_FENCE);
  const uint Q = (31 - clz(N2)) % 2 == 1 ? 8 : 4;
  InversePassesLocal(room, 8, R, N2, 1, Q, min(N2 / 4, (uint)COLUMN_BLOCK / 4), table, lid, ls);
  MoveColumnBlock(block, room, N1, R, false);
}

// Group g: the inverse passes spanning more than a block, on the array.
__kernel void ColumnInverse(__global double* array, __global const double* table, uint N1,
                            uint N2) {
  __global double* base = array + 8 * (size_t)get_group_id(0);
  uint Q = (31 - clz(N2)) % 2 == 1 ? 8 : 4;
  while (Q <= COLUMN_BLOCK / 4) Q *= 4;
  InversePassesGlobal(base, 2 * (size_t)(N1 + 4), N2, N2, 0, Q, N2 / 4, table,
                      get_local_id(0), get_local_size(0));
}
