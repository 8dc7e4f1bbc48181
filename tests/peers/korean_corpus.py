#!/usr/bin/python3
"""Writes Korean prose from the Debian FAQ in Korean (package debian-faq-ko,
HTML under /usr/share/doc/debian/FAQ/ko/) as EUC-KR text, for tests that run
the Korean front end over real text. Characters EUC-KR lacks become "?".
Without the FAQ it fails and says which package to install.

  korean_corpus.py <output file> [<FAQ folder>]
"""
import glob
import html
import os
import re
import sys

folder = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/doc/debian/FAQ/ko"
pages = sorted(glob.glob(os.path.join(folder, "*.html")))
if not pages:
    sys.exit("korean_corpus: no FAQ pages in %s (the package debian-faq-ko puts them there)" % folder)
texts = []
for page in pages:
    with open(page, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"(?s)<(script|style)\b.*?</\1>", " ", text)
    texts.append(html.unescape(re.sub(r"<[^>]+>", " ", text)))
with open(sys.argv[1], "wb") as out:
    out.write("\n".join(texts).encode("euc_kr", errors="replace"))
