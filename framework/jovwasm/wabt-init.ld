/* wabt-init.ld -- wabt's static initialisers (chiefly its opcode table)
   moved out of .init_array into a section of their own, which the layer
   runs once before its first use of wabt (src/wasm_engine.cpp): a program
   that links wabt but never loads a WebAssembly module neither runs them
   nor makes their code and data resident at start-up. Inserted into the
   default linker script (or the engine's start-up order) by every link of
   jovwasm; the archive itself is linked as Debian ships it. */
SECTIONS
{
  vorn_wabt_init : {
    PROVIDE_HIDDEN(vorn_wabt_init_begin = .);
    KEEP (*libwabt.a:*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
    PROVIDE_HIDDEN(vorn_wabt_init_end = .);
  }
}
INSERT BEFORE .init_array;
