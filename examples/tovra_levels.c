/* Compresses a file at each level through one compressor and tells, for
 * each stream, which levels make it; checks the header's version against
 * the library's:
 *
 *   tovra_levels INPUT
 *
 * exits with 0 when each level's stream is told as its own. Built as C only,
 * against the static library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tovra.h>

#if TOVRA_VERSION_NUMBER < 10300
#error "needs tovra 1.3.0 or later"
#endif

static unsigned char* read_all(const char* name, size_t* size) {
  FILE* f = fopen(name, "rb");
  unsigned char* data = NULL;
  long end;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (end = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0 &&
      (data = malloc((size_t)end + 1)) != NULL) {
    *size = fread(data, 1, (size_t)end, f);
  }
  fclose(f);
  return data;
}

int main(int argc, char** argv) {
  char version[32];
  size_t size = 0, room, packed_size = 0;
  unsigned char *data, *packed;
  tovra_compressor* compressor;
  int level, failed = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: %s INPUT\n", argv[0]);
    return 2;
  }
  snprintf(version, sizeof version, "%d.%d.%d", TOVRA_VERSION_MAJOR, TOVRA_VERSION_MINOR,
           TOVRA_VERSION_PATCH);
  if (strcmp(version, tovra_version()) != 0) {
    fprintf(stderr, "built with tovra.h %s, running with the library %s\n", version, tovra_version());
    return 1;
  }
  data = read_all(argv[1], &size);
  if (data == NULL) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  room = tovra_compress_bound(size) + 1;
  packed = malloc(room);
  compressor = tovra_compressor_new();
  if (packed == NULL || compressor == NULL) return 1;
  for (level = 0; level <= 3; ++level) {
    unsigned levels = 0;
    tovra_status s = tovra_compress_using(compressor, data, size, packed, room, &packed_size, level, NULL);
    if (s == TOVRA_OK) s = tovra_stream_levels(packed, packed_size, &levels);
    if (s != TOVRA_OK) {
      fprintf(stderr, "level %d: %s (%s)\n", level, tovra_status_name(s), tovra_status_string(s));
      return 1;
    }
    printf("level %d: %lu bytes, made by levels:%s%s%s%s\n", level, (unsigned long)packed_size,
           levels & 1 ? " 0" : "", levels & 2 ? " 1" : "", levels & 4 ? " 2" : "", levels & 8 ? " 3" : "");
    if (!(levels & (1u << level))) failed = 1;
  }
  /* Compressing into its own source is refused. */
  if (size > 0 && tovra_compress(data, size, data, size, &packed_size, 2) != TOVRA_ERROR_ARGUMENT) failed = 1;
  printf("tovra %s (%d): %s\n", tovra_version(), TOVRA_VERSION_NUMBER,
         failed ? "FAILED" : "each stream told");
  tovra_compressor_free(compressor);
  free(packed);
  free(data);
  return failed;
}
