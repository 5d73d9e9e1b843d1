// The first source of a test program in the windows and macos flavours: the
// platform-neutral tests run in the linux flavour only, so a component whose
// bodies do not differ in a flavour has no tests of its own there.
