// Only the precompiled header the tests share (see VelmoraTest.cmake) is made from this.
