#ifndef QUORVEX_BENCH_KOREANFAQ_H
#define QUORVEX_BENCH_KOREANFAQ_H

#include <fstream>
#include <sstream>
#include <string>

#include "BenchSmoke.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

// The Korean FAQ of debian-faq-ko as EUC-KR text (tests/peers/korean_corpus.py
// writes it into the folder as faq.euc); empty when the FAQ is missing. A
// smoke run's is its first 2 KB or so, up to a sentence's end.
inline std::string koreanFaq(const quorvex::test::TempDir& dir) {
    const std::string path = dir.path() + "/faq.euc";
    if (quorvex::test::runCommand(
            {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/korean_corpus.py"), path})
            .exitCode != 0)
        return std::string();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return bench::smokeText(text.str(), 2048);
}

#endif
