# Lexicon of the front end's tests, in US English phones with stress digits.
# A word with two transcripts.
read : r iy1 d
read : r eh1 d
# A word with three transcripts.
tomato : t ax0 m ey1 t ow0
tomato : t ax0 m aa1 t ow0
tomato : t ow0 m ey1 t ow0
# One word under two parts of speech.
project n : p r aa1 jh eh0 k t
project v : p r ax0 jh eh1 k t
# Words of one transcript.
a : ax0
b : b iy1
hello : hh eh0 l ow1
world : w er1 l d
zebra : z iy1 b r ax0
