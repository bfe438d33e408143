// The native library's answers for the JavaScript tests to compare with:
//   tovra_js_test_helper DIR [SAMPLE...]
// writes into DIR, for each input (the test generators' shapes at a few
// sizes, then each SAMPLE file), NAME.bin and its streams at every level,
// NAME.L.tov, and a few streams cut short with what the library makes of
// them; manifest.json lists it all.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "generators.h"
#include "lib/tovra.h"

namespace {

using tovra::test::Bytes;

bool Save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes Compress(const Bytes& in, int level) {
  Bytes out(tovra_compress_bound(in.size()) + 1);
  size_t made = 0;
  if (tovra_compress(in.data(), in.size(), out.data(), out.size(), &made, level) != TOVRA_OK) {
    std::fprintf(stderr, "tovra_compress failed at level %d\n", level);
    std::exit(1);
  }
  out.resize(made);
  return out;
}

// What tovra_decompress_with makes of a stream: its status, and the data.
struct Decoded {
  tovra_status status;
  Bytes data;
};

Decoded Decompress(const Bytes& stream, bool ignoreHeader) {
  tovra_options options;
  tovra_options_init(&options);
  options.ignore_header = ignoreHeader;
  // Large enough for every stream here: the data of a reference is at most 18 bytes.
  Bytes out(stream.size() * 18 + 1);
  size_t made = 0;
  const tovra_status status =
      tovra_decompress_with(stream.data(), stream.size(), out.data(), out.size(), &made, &options);
  out.resize(status == TOVRA_OK ? made : 0);
  return {status, out};
}

class Manifest {
 public:
  explicit Manifest(std::string dir) : dir_(std::move(dir)) {}

  void Input(const std::string& name, const Bytes& data) {
    if (!Save(dir_ + "/" + name + ".bin", data)) Fail(name);
    unsigned levels = 0;
    Separate(inputs_);
    inputs_ += "{\"name\":\"" + name + "\",\"size\":" + std::to_string(data.size()) + ",\"streams\":[";
    for (int level = 0; level <= TOVRA_LEVEL_OPTIMAL; ++level) {
      const Bytes stream = Compress(data, level);
      const std::string file = name + "." + std::to_string(level) + ".tov";
      if (!Save(dir_ + "/" + file, stream)) Fail(file);
      tovra_stream_levels(stream.data(), stream.size(), &levels);
      inputs_ += std::string(level > 0 ? "," : "") + "{\"level\":" + std::to_string(level) + ",\"file\":\"" +
                 file + "\",\"levels\":" + std::to_string(levels) + "}";
    }
    inputs_ += "]}";
  }

  // A stream that the tests change, with the library's statuses for it, the
  // header read and unseen, and the data it then gives.
  void Changed(const std::string& name, const Bytes& stream) {
    const std::string file = name + ".tov";
    if (!Save(dir_ + "/" + file, stream)) Fail(file);
    const Decoded read = Decompress(stream, false);
    const Decoded unseen = Decompress(stream, true);
    if (unseen.status == TOVRA_OK && !Save(dir_ + "/" + name + ".unseen.bin", unseen.data)) Fail(name);
    Separate(changed_);
    changed_ += "{\"file\":\"" + file + "\",\"status\":\"" + tovra_status_name(read.status) +
                "\",\"unseenStatus\":\"" + tovra_status_name(unseen.status) + "\",\"unseen\":" +
                (unseen.status == TOVRA_OK ? "\"" + name + ".unseen.bin\"" : std::string("null")) + "}";
  }

  void Write() {
    std::ofstream out(dir_ + "/manifest.json");
    out << "{\"version\":\"" << tovra_version() << "\",\"inputs\":[" << inputs_ << "],\"changed\":["
        << changed_ << "]}\n";
    if (!out) Fail("manifest.json");
  }

 private:
  static void Separate(std::string& list) {
    if (!list.empty()) list += ",";
  }
  [[noreturn]] static void Fail(const std::string& what) {
    std::fprintf(stderr, "cannot write %s\n", what.c_str());
    std::exit(1);
  }

  std::string dir_;
  std::string inputs_;
  std::string changed_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [SAMPLE...]\n", argv[0]);
    return 2;
  }
  Manifest manifest(argv[1]);
  using tovra::test::Shape;
  for (Shape shape : {Shape::Text, Shape::Binary, Shape::Random, Shape::Zeros, Shape::Run, Shape::Alphabet2,
                      Shape::Alphabet4, Shape::Periodic17, Shape::Repeat17, Shape::Xml, Shape::LongPeriod}) {
    for (size_t size : {size_t{1}, size_t{1000}, size_t{100000}}) {
      manifest.Input(std::string(tovra::test::ShapeName(shape)) + "-" + std::to_string(size),
                     tovra::test::Generate(shape, size, 54));
    }
  }
  // Past 1 MiB, where the native library splits the work among threads.
  for (Shape shape : {Shape::Text, Shape::Binary})
    manifest.Input(std::string(tovra::test::ShapeName(shape)) + "-1500000",
                   tovra::test::Generate(shape, 1500000, 54));
  manifest.Input("empty", {});
  Bytes text;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes sample{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && !in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    manifest.Input(name, sample);
    if (text.empty()) text = sample;
  }
  if (text.empty()) text = tovra::test::Generate(Shape::Text, 20000, 54);

  // Cut short: inside a token (a stream no reading decodes), and at a
  // token's end with the header saying more (one that the format's own
  // decoder reads whole); a header that says less than the payload.
  const Bytes stream = Compress(text, 2);
  auto cutWhere = [&stream](tovra_status unseenStatus) {
    for (size_t size = stream.size() / 2;; ++size) {
      Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
      if (Decompress(cut, true).status == unseenStatus) return cut;
    }
  };
  manifest.Changed("cut-in-token", cutWhere(TOVRA_ERROR_TRUNCATED));
  manifest.Changed("cut-at-token", cutWhere(TOVRA_OK));
  Bytes small = stream;
  small[0] = 1;
  small[1] = small[2] = small[3] = 0;
  manifest.Changed("header-small", small);
  manifest.Changed("nothing", {});
  manifest.Write();
  return 0;
}
