/* Fewer sections for stub.exe (used with -T; the INSERT keeps the linker's
   own script and only adds this statement in front of its .data).

   Every section of a PE file is padded to 512 bytes on disk, and GNU ld
   gives the run-time's small tables sections of their own: .tls (8 bytes),
   .CRT (about 50) and .eh_frame. Here they become part of .data, which is
   writable, initialised data as they are; nothing finds them by section
   name (the loader reaches the TLS template through the TLS directory, the
   run-time its initialiser tables through the symbols around them).

   - TLS template first, so that it starts the section: code that addresses
     thread-local data relative to its section's start (SECREL32) still
     finds it there. .tls$AAA opens it and .tls$ZZZ closes it, as the TLS
     directory's start and end symbols need.
   - The run-time's tables (.CRT$X?A ... .CRT$X?Z: initialisers, TLS
     callbacks, terminators), sorted by name: each table lies between its
     own A and Z markers, as in a separate section.
   - .eh_frame: the program unwinds nothing (built without exceptions; the
     library's throw points end the run instead), and no unwinder is linked
     in, so the start-up code has nowhere to register these tables. Only the
     part that start-up code points to is kept: crtbegin's own entries and
     crtend's terminating zero after them, a complete table. The rest (the
     prebuilt run-time objects' unwind entries) is left out. */
SECTIONS
{
  .data BLOCK(__section_alignment__) :
  {
    KEEP (*(.tls$AAA))
    KEEP (*(.tls))
    KEEP (*(.tls$))
    KEEP (*(SORT_BY_NAME(.tls$*)))
    KEEP (*(.tls$ZZZ))
    *(.data)
    *(.data2)
    *(SORT_BY_NAME(.data$*))
    KEEP (*(.jcr))
    KEEP (*(SORT_BY_NAME(.CRT$*)))
    KEEP (*crtbegin.o(.eh_frame))
    KEEP (*crtend.o(.eh_frame))
  }
  /DISCARD/ :
  {
    *(.eh_frame*)
  }
}
INSERT BEFORE .data;
