# Dutch words of the stand-in pack, in flite's grapheme phone set. Words of
# two lines have two transcripts.
huis : h 9y s
goed : x u: t
ik : i k
een : @ n
een : e: n
