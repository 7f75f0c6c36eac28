/* The reference pipeline of bench/small_files.sh: the least work that gives a fresh install the
 * launcher's guarantees, in plain C, so the launcher's own cost can be told from the disk's and
 * the network's.
 *
 *   nimbra-bench-reference <base-url> <list.tsv> <game-dir> [workers]
 *     Prints "files <n> seconds <s>"; exits 1 with a message on the first failure.
 *
 * Every listed file is fetched from <base-url>/objects/<2 digits>/<sha256> over kept-alive
 * connections (one libcurl handle per worker, 32 workers by default), streamed into
 * "<target>.part" beside its target while its SHA-256 is computed, flushed with one fdatasync,
 * and renamed over the target when the digest matches: each file is old or complete and
 * verified, as with the launcher. Each folder is created once, before the transfers. What it
 * leaves out: staging, resume, retries, a second read of the file, progress, the hash cache.
 * A list is "path<TAB>size<TAB>sha256" per line (bench/gen_tree.py writes them). */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct Item {
  char* path;
  unsigned long long size;
  char digest[65];
};

static struct Item* items;
static size_t item_count;
static const char* base_url;
static const char* game_dir;
static atomic_size_t next_item;

struct Sink {
  int fd;
  unsigned long long written;
  EVP_MD_CTX* md;
};

static void die(const char* what, const char* detail) {
  fprintf(stderr, "reference: %s: %s\n", what, detail);
  exit(1);
}

static size_t on_body(char* data, size_t one, size_t n, void* user) {
  struct Sink* sink = user;
  size_t len = one * n;
  size_t done = 0;
  while (done < len) {
    ssize_t w = write(sink->fd, data + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0; /* makes the transfer fail */
    done += (size_t)w;
  }
  EVP_DigestUpdate(sink->md, data, len);
  sink->written += len;
  return len;
}

static void hex(const unsigned char* in, unsigned n, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = digits[in[i] >> 4];
    out[2 * i + 1] = digits[in[i] & 15];
  }
  out[2 * n] = 0;
}

static void* worker(void* unused) {
  (void)unused;
  CURL* curl = curl_easy_init();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (!curl || !md) die("set-up", "out of memory");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  char url[4096], target[4096], part[4200], got[65];
  for (;;) {
    size_t i = atomic_fetch_add(&next_item, 1);
    if (i >= item_count) break;
    const struct Item* it = &items[i];
    snprintf(url, sizeof url, "%s/objects/%.2s/%s", base_url, it->digest, it->digest);
    snprintf(target, sizeof target, "%s/%s", game_dir, it->path);
    snprintf(part, sizeof part, "%s.part", target);
    struct Sink sink = {open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), 0, md};
    if (sink.fd < 0) die(part, strerror(errno));
    EVP_DigestInit_ex(md, EVP_sha256(), NULL);
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) die(url, curl_easy_strerror(rc));
    if (fdatasync(sink.fd) != 0) die(part, strerror(errno));
    if (close(sink.fd) != 0) die(part, strerror(errno));
    unsigned char bin[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md, bin, &len);
    hex(bin, len, got);
    if (sink.written != it->size || strcmp(got, it->digest) != 0) die(url, "wrong content");
    if (rename(part, target) != 0) die(target, strerror(errno));
  }
  EVP_MD_CTX_free(md);
  curl_easy_cleanup(curl);
  return NULL;
}

static void make_dirs(char* path) {
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    if (mkdir(path, 0777) != 0 && errno != EEXIST) die(path, strerror(errno));
    *p = '/';
  }
  if (mkdir(path, 0777) != 0 && errno != EEXIST) die(path, strerror(errno));
}

static int by_text(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <base-url> <list.tsv> <game-dir> [workers]\n", argv[0]);
    return 2;
  }
  base_url = argv[1];
  game_dir = argv[3];
  int workers = argc > 4 ? atoi(argv[4]) : 32;
  FILE* list = fopen(argv[2], "r");
  if (!list) die(argv[2], strerror(errno));
  size_t cap = 1024;
  items = malloc(cap * sizeof *items);
  char line[8192];
  while (fgets(line, sizeof line, list)) {
    char* tab1 = strchr(line, '\t');
    char* tab2 = tab1 ? strchr(tab1 + 1, '\t') : NULL;
    if (!tab2) continue;
    *tab1 = 0;
    if (item_count == cap) items = realloc(items, (cap *= 2) * sizeof *items);
    struct Item* it = &items[item_count++];
    it->path = strdup(line);
    it->size = strtoull(tab1 + 1, NULL, 10);
    snprintf(it->digest, sizeof it->digest, "%.64s", tab2 + 1);
  }
  fclose(list);

  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  /* Each folder once: the distinct parents of the sorted paths. */
  char** folders = malloc(item_count * sizeof *folders);
  size_t folder_count = 0;
  for (size_t i = 0; i < item_count; ++i) {
    char* slash = strrchr(items[i].path, '/');
    size_t len = slash ? (size_t)(slash - items[i].path) : 0;
    char* f = malloc(strlen(game_dir) + len + 2);
    sprintf(f, "%s%s%.*s", game_dir, len ? "/" : "", (int)len, items[i].path);
    folders[folder_count++] = f;
  }
  qsort(folders, folder_count, sizeof *folders, by_text);
  for (size_t i = 0; i < folder_count; ++i) {
    if (i == 0 || strcmp(folders[i], folders[i - 1]) != 0) make_dirs(folders[i]);
  }
  pthread_t* threads = malloc((size_t)workers * sizeof *threads);
  for (int w = 0; w < workers; ++w) pthread_create(&threads[w], NULL, worker, NULL);
  for (int w = 0; w < workers; ++w) pthread_join(threads[w], NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("files %zu seconds %.3f\n", item_count,
         (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
