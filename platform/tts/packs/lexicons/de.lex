# German words of the stand-in pack, in flite's grapheme phone set. Words of
# two lines have two transcripts.
haus : h aU s
ich : i ch
und : u n t
ist : i s t
das : d a: s
schön : S >: n
montag : m o: n t a: k
montag : m o: n t a: x
