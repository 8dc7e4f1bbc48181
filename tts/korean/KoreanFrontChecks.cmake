# The tests of libkoreanfront.
zv_tests(zvkoreanfront)
