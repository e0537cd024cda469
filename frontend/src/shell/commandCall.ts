import type { CommandAnswer, CommandArgs, CommandName } from './commands';

/**
 * The direct command call as the actions that take it as an argument see it: `invoke` of the
 * bridge, or a stand-in in tests.
 */
export type CommandCall = <N extends CommandName>(name: N, args: CommandArgs<N>) => Promise<CommandAnswer<N>>;
