# Spanish words of the stand-in pack, in flite's grapheme phone set. Words of
# two lines have two transcripts.
hola : o l a:
casa : k a: s a:
yo : j o
yo : dZ o
gracias : g r a: T i a: s
gracias : g r a: s i a: s
