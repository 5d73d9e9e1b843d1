# Ostrel, built by node-gyp against the headers of the Node.js it runs in.
# On this machine it is Windows code over the stand-in layer, whose library
# the build names (the windows flavour's CMake build, credential-addon/
# CMakeLists.txt, passes these variables to node-gyp as options).
{
  'variables': {
    # The stand-in layer: its headers, and its library compiled for a shared object.
    'platform_dir%': '../platform/windows',
    'layer_library%': '',
    # 1 when the layer was built with AddressSanitizer and UndefinedBehaviorSanitizer.
    'sanitize%': 0,
    # 1 in test builds: the add-on names the state it keeps for the whole process.
    'test_seams%': 0,
  },
  'targets': [
    {
      'target_name': 'Ostrel',
      'sources': [
        'src/Ostrel.cpp',
        'src/SecurityInterface.cpp',
      ],
      'include_dirs': [
        '<!(node -e "require(\'nan\')")',
        'src',
        '<(platform_dir)/include',
      ],
      # The security calls report failures as exceptions, caught before the host.
      'cflags_cc!': ['-fno-exceptions', '-fno-rtti'],
      'cflags_cc': ['-fexceptions', '-frtti'],
      'libraries': ['<(layer_library)', '-lboost_filesystem'],
      'conditions': [
        ['layer_library!=""', {
          'sources': ['src/LayerAssertions.cpp'],
        }],
        ['sanitize==1', {
          'cflags': ['-fsanitize=address,undefined', '-fno-omit-frame-pointer',
                     '-fno-sanitize-recover=undefined'],
          'ldflags': ['-fsanitize=address,undefined'],
        }],
        ['test_seams==1', {
          'defines': ['ZELVOR_TEST_SEAMS=1'],
        }],
      ],
    },
  ],
}
