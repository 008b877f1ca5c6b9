// The signed archives of tests/archive/fixtures/auth/ (make.sh there), compiled into the test
// programs that decide on them: signed with the development keys, each with an archive at 0.
#pragma once

extern const unsigned char AuthFixture_both[];
extern const unsigned AuthFixture_bothSize;
extern const unsigned char AuthFixture_weak[];
extern const unsigned AuthFixture_weakSize;
extern const unsigned char AuthFixture_strong[];
extern const unsigned AuthFixture_strongSize;
extern const unsigned char AuthFixture_unsigned[];
extern const unsigned AuthFixture_unsignedSize;
