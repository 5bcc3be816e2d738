/* The wake-phrase model's weights file, embedded byte for byte (read-only,
   aligned for floats). WAKEWORD_MODEL_FILE is its path, set by the build. */
    .section .rodata
    .balign 16
    .globl wakeword_phrase_model
wakeword_phrase_model:
    .incbin WAKEWORD_MODEL_FILE

    .section .note.GNU-stack,"",%progbits
