export default function App() {
  return (
    <div className="app-shell">
      <header className="custom-titlebar">
        <span className="titlebar-brand">Tovrin</span>
      </header>
      <main className="app-body" />
    </div>
  );
}
