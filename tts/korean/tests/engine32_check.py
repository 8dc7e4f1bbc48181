#!/usr/bin/python3
"""The 32-bit engine stand-in over the 32-bit library prints what the native
pair prints, in both output modes, with the compiled phrase-break and
transliteration models.

Usage: engine32_check.py <native tts_engine> <32-bit tts_engine> <data folder> <generated folder>
"""
import os
import subprocess
import sys
import tempfile

TEXT = ("학교(學校)에 갔다. 국물을 먹었니? 좋아, 값은 3.14원이다! TV를 봤다.\r\n\r\n"
        "같이 가자 [sp1] 신라와 칼날\n\n家 ㄱㄴ ㅋㅋ \"그래\" 했다. Monster와 5kg을 03:30에 "
        "01012345678로 보내고 먹고 자고 일어나서 갔다.").encode("euc_kr")

native, engine32, data, generated = sys.argv[1:5]
with tempfile.TemporaryDirectory() as folder:
    config = os.path.join(data, "config.ini")
    for mode in ("1", "2"):
        model = os.path.join(folder, "model%s.ini" % mode)
        with open(model, "w") as f:
            f.write("CI\t%s\nPB\t%s/phrase_break.crf\nMA\t%s/transliteration.ma\n" % (mode, generated, generated))
        outputs = []
        for engine in (native, engine32):
            run = subprocess.run([engine, "--euc-kr", "--model", model, "--config", config], input=TEXT,
                                 stdout=subprocess.PIPE, check=True, timeout=60)
            outputs.append(run.stdout)
        if outputs[0] != outputs[1] or not outputs[0]:
            sys.exit("mode %s: the 32-bit engine printed\n%s\nthe native one\n%s" % (
                mode, outputs[1].decode(errors="replace"), outputs[0].decode(errors="replace")))
print("the 32-bit build prints what the native one does")
