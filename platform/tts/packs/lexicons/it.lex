# Italian words of the stand-in pack, in flite's grapheme phone set. Words of
# two lines have two transcripts.
ciao : tS a: o
casa : k a: z a:
casa : k a: s a:
grazie : g r a: ts i e
