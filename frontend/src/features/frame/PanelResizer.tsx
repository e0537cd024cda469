import type { MouseEvent as ReactMouseEvent } from 'react';

interface PanelResizerProps {
  active: boolean;
  title: string;
  onMouseDown: (event: ReactMouseEvent<HTMLDivElement>) => void;
}

export function PanelResizer({ active, title, onMouseDown }: PanelResizerProps) {
  return <div className={active ? 'panel-resizer active' : 'panel-resizer'} title={title} onMouseDown={onMouseDown} />;
}
