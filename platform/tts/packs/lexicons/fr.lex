# French words of the stand-in pack, in flite's grapheme phone set. Words of
# two lines have two transcripts.
bonjour : b o n Z u: r
maison : m e z o n~
est : e
est : E s t
oui : w i
plus : p l y:
plus : p l y: s
