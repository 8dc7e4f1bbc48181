#ifndef QUORVEX_VELMAR_TESTS_IMAGECORPUS_H
#define QUORVEX_VELMAR_TESTS_IMAGECORPUS_H

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// The decoders' corpus, made once per test program by
// tests/media/make_images.py with Pillow, djpeg and a small chunk writer,
// with the pixels those independent decoders see in each image.
class ImageCorpus {
public:
    // Destroyed at the program's exit, and its folder with it.
    static const ImageCorpus& get() {
        static const ImageCorpus corpus;
        return corpus;
    }

    // Entries of manifest.json: name, file, format, width, height, ok and
    // the per-format extras.
    std::vector<base::Variant> cases(const std::string& format) const {
        std::vector<base::Variant> found;
        for (const base::Variant& entry : m_manifest.array())
            if (entry["format"].string() == format) found.push_back(entry);
        return found;
    }
    base::Variant entry(const std::string& name) const {
        for (const base::Variant& entry : m_manifest.array())
            if (entry["name"].string() == name) return entry;
        return base::Variant();
    }
    std::string path(const std::string& file) const { return m_dir.path() + "/" + file; }
    bool ready() const { return !m_manifest.array().empty(); }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::shared_ptr<base::DataBuffer> data(const std::string& bytes) {
        return std::make_shared<base::DataBuffer>(bytes);
    }

private:
    ImageCorpus() {
        const CommandResult made = runPython(
            "import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], "
            "run_name='__main__')",
            "", {quorvex::test::sourcePath("tests/media/make_images.py"), m_dir.path()});
        if (made.exitCode != 0) return;
        std::istringstream in(read(m_dir.path() + "/manifest.json"));
        m_manifest = base::Variant::fromJSON(in);
    }

    TempDir m_dir;
    base::Variant m_manifest;
};

}  // namespace test
}  // namespace quorvex

#endif
