/* Compresses a file with the tovra library, expands the result again and
 * checks that it gives back the file:
 *
 *   tovra_file INPUT OUTPUT [LEVEL]
 *
 * writes the stream to OUTPUT and exits with 0 when the round trip holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tovra.h>

static unsigned char* read_file(const char* name, size_t* size) {
  FILE* f = fopen(name, "rb");
  unsigned char* data = NULL;
  size_t used = 0, room = 0;
  if (f == NULL) return NULL;
  for (;;) {
    if (used == room) {
      unsigned char* grown;
      room = room ? 2 * room : 65536;
      grown = realloc(data, room);
      if (grown == NULL) break;
      data = grown;
    }
    {
      const size_t got = fread(data + used, 1, room - used, f);
      used += got;
      if (got == 0) break;
    }
  }
  fclose(f);
  *size = used;
  return data;
}

static int fail(const char* what, tovra_status status) {
  fprintf(stderr, "%s: %s\n", what, tovra_status_string(status));
  return 1;
}

int main(int argc, char** argv) {
  size_t size = 0, packed_size = 0, back_size = 0, measured = 0;
  unsigned char *data, *packed, *back;
  tovra_status status;
  FILE* out;
  const int level = argc > 3 ? atoi(argv[3]) : 2;
  if (argc < 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT [LEVEL]\n", argv[0]);
    return 2;
  }
  data = read_file(argv[1], &size);
  if (data == NULL && size == 0 && argv[1][0] != '\0') {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  /* Room for the largest stream, and one byte more, lets it be made in place. */
  packed = malloc(tovra_compress_bound(size) + 1);
  if (packed == NULL) return 1;
  status = tovra_compress(data, size, packed, tovra_compress_bound(size) + 1, &packed_size, level);
  if (status != TOVRA_OK) return fail("compress", status);

  status = tovra_decompressed_size(packed, packed_size, &measured);
  if (status != TOVRA_OK) return fail("measure", status);
  back = malloc(measured ? measured : 1);
  if (back == NULL) return 1;
  status = tovra_decompress(packed, packed_size, back, measured, &back_size);
  if (status != TOVRA_OK) return fail("decompress", status);
  if (back_size != size || (size > 0 && memcmp(back, data, size) != 0)) {
    fprintf(stderr, "the round trip changed the data\n");
    return 1;
  }

  out = fopen(argv[2], "wb");
  if (out == NULL || fwrite(packed, 1, packed_size, out) != packed_size || fclose(out) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  printf("tovra %s: %s, %lu bytes -> %s, %lu bytes at level %d; expands back identical\n", tovra_version(),
         argv[1], (unsigned long)size, argv[2], (unsigned long)packed_size, level);
  free(data);
  free(packed);
  free(back);
  return 0;
}
