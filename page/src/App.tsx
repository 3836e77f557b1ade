import { useEffect, useState } from 'preact/hooks';
import { ConfirmDialog } from './views/ConfirmDialog';
import { ConnectedView } from './views/ConnectedView';
import { Footer } from './views/Footer';
import { RestoringView } from './views/RestoringView';
import { SignInView } from './views/SignInView';
import type { WindowModel } from './window-model';

export function App({ model }: { model: WindowModel }) {
  const [state, setState] = useState(model.store.get());
  useEffect(() => {
    const unsubscribe = model.store.subscribe(setState);
    setState(model.store.get());
    void model.start();
    return unsubscribe;
  }, [model]);

  const view = state.restoring ? (
    <RestoringView />
  ) : state.account ? (
    <ConnectedView account={state.account} state={state} model={model} />
  ) : (
    <SignInView state={state} model={model} />
  );
  return (
    <div class="window">
      {/* The view scrolls above the footer, so the footer never lies over any of it. */}
      <div class="view">{view}</div>
      <Footer error={state.error} status={state.status} serviceRoot={model.serviceRoot} />
      {state.confirming !== null && (
        <ConfirmDialog key={state.confirming} text={state.confirming} answer={model.answerConfirm} />
      )}
    </div>
  );
}
